#pragma once

/** A value that glides in equal steps to each new target over a fixed number of steps; a new target restarts
    the glide from wherever the value is. Step for step it gives the values of JUCE's linear SmoothedValue,
    which the tests hold it to, and it says how many steps are left, which the engine's stretches need. */
class LinearRamp
{
public:
    explicit LinearRamp (float initial = 0.0f) noexcept
        : current (initial)
        , target (initial)
    {
    }

    /** How many steps a glide lasts from now on; the value comes to rest on its target. */
    void reset (int steps) noexcept
    {
        glideSteps = steps;
        jumpTo (target);
    }

    void jumpTo (float value) noexcept
    {
        current = target = value;
        countdown = 0;
    }

    /** Glides from the present value to a new one; without steps to glide over, jumps there. */
    void aimAt (float value) noexcept
    {
        if (value == target)
            return;
        if (glideSteps <= 0)
        {
            jumpTo (value);
            return;
        }
        target = value;
        countdown = glideSteps;
        step = (target - current) / (float) countdown;
    }

    /** One step on; the last step lands exactly on the target, whatever the additions had reached. */
    float next() noexcept
    {
        if (countdown <= 0)
            return target;
        --countdown;
        current = countdown > 0 ? current + step : target;
        return current;
    }

    /** Many steps on in one multiplication. */
    void skip (int steps) noexcept
    {
        if (steps >= countdown)
        {
            jumpTo (target);
            return;
        }
        current += step * (float) steps;
        countdown -= steps;
    }

    bool isMoving() const noexcept { return countdown > 0; }
    int stepsLeft() const noexcept { return countdown; }
    float currentValue() const noexcept { return current; }
    float targetValue() const noexcept { return target; }

private:
    float current, target, step = 0.0f;
    int glideSteps = 0, countdown = 0;
};
